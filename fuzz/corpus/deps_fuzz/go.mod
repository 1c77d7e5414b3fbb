module example.com/shop

go 1.22

require github.com/gin-gonic/gin v1.9.1

require (
	github.com/stretchr/testify v1.8.4
	golang.org/x/text v0.14.0 // indirect
	localmod v0.0.0
)
