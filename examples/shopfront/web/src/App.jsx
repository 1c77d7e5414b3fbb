import React, { useEffect, useState } from 'react';
import ProductCard from './components/ProductCard';

export default function App() {
  const [products, setProducts] = useState([]);

  useEffect(() => {
    fetch('/api/config')
      .then((r) => r.json())
      .then(({ api }) => fetch(`${api}/products`))
      .then((r) => r.json())
      .then(setProducts);
  }, []);

  return (
    <main>
      {products.map((p) => (
        <ProductCard key={p.id} product={p} />
      ))}
    </main>
  );
}
