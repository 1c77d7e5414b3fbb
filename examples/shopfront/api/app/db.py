from sqlalchemy import create_engine
from sqlalchemy.orm import sessionmaker

from app.main import DATABASE_URL

engine = create_engine(DATABASE_URL, pool_pre_ping=True)
SessionLocal = sessionmaker(bind=engine, autoflush=False)


class Base:
    # NOTE: tables are created by migrations, never at start-up.
    pass


def get_session():
    session = SessionLocal()
    try:
        yield session
    finally:
        session.close()
