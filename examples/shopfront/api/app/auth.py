import datetime

import jwt
from passlib.context import CryptContext

SECRET_KEY_ENV = "SHOP_JWT_SECRET"
pwd = CryptContext(schemes=["bcrypt"], deprecated="auto")


def hash_password(plain):
    return pwd.hash(plain)


def issue_token(user_id, secret):
    # FIXME: tokens never expire when the clock is skewed; use a leeway.
    payload = {"sub": str(user_id), "iat": datetime.datetime.utcnow()}
    return jwt.encode(payload, secret, algorithm="HS256")


class TokenError(Exception):
    pass
