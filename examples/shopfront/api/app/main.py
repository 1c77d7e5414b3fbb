"""Shopfront API entry point."""
import os

from fastapi import FastAPI

from app.routers import catalog, orders

app = FastAPI(title="Shopfront API")
app.include_router(catalog.router)
app.include_router(orders.router)

DATABASE_URL = os.environ.get("DATABASE_URL", "postgresql://shop:shop@localhost/shop")


@app.get("/health")
def health():
    return {"status": "ok"}


if __name__ == "__main__":
    import uvicorn

    uvicorn.run(app, host="0.0.0.0", port=8000)
