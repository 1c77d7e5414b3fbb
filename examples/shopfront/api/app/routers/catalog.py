from fastapi import APIRouter

router = APIRouter(tags=["catalog"])


@router.get("/products")
def list_products(page: int = 1):
    # TODO: paginate with a cursor instead of page numbers
    return []


@router.get("/products/{product_id}")
def get_product(product_id: int):
    return {"id": product_id}


@router.post("/products")
def create_product(product: dict):
    return product
