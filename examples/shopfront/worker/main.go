package main

import (
	"log"
	"net/http"
	"os"

	amqp "github.com/rabbitmq/amqp091-go"
)

type OrderEvent struct {
	ID    string
	Email string
}

func main() {
	conn, err := amqp.Dial(os.Getenv("AMQP_URL"))
	if err != nil {
		log.Fatal(err)
	}
	defer conn.Close()

	http.HandleFunc("/healthz", func(w http.ResponseWriter, r *http.Request) {
		w.WriteHeader(http.StatusOK)
	})
	go http.ListenAndServe(":8081", nil)

	consume(conn)
}

func consume(conn *amqp.Connection) {
	ch, _ := conn.Channel()
	msgs, _ := ch.Consume("orders", "", true, false, false, false, nil)
	for m := range msgs {
		// TODO: send the confirmation mail through the SMTP relay
		log.Printf("order event %s", m.Body)
	}
}
