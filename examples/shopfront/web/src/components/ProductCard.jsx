import React from 'react';

export const formatPrice = (cents) => `€${(cents / 100).toFixed(2)}`;

export default function ProductCard({ product }) {
  // WARNING: prices come from the API in cents; never format them twice
  return (
    <article className="card">
      <h2>{product.name}</h2>
      <p>{formatPrice(product.price)}</p>
    </article>
  );
}
