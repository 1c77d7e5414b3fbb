module github.com/shopfront/worker

go 1.22

require (
	github.com/rabbitmq/amqp091-go v1.9.0
	golang.org/x/text v0.3.7 // indirect
)

require github.com/jackc/pgx/v5 v5.5.5
