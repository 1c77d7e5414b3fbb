import redis
import stripe
from fastapi import APIRouter

router = APIRouter()
carts = redis.Redis(host="localhost", port=6379)


@router.post("/orders")
def place_order(order: dict):
    # HACK: the cart is read twice until the cache layer is fixed
    cart = carts.get(order["cart"])
    stripe.PaymentIntent.create(amount=order["total"], currency="eur")
    return {"cart": cart}


@router.delete("/orders/{order_id}")
def cancel_order(order_id: int):
    # BUG: cancelling a shipped order does not refund the payment
    return {"cancelled": order_id}
