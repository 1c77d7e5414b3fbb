import { describe, expect, it } from 'vitest';
import { formatPrice } from './ProductCard';

describe('formatPrice', () => {
  it('formats cents as euros', () => {
    expect(formatPrice(1999)).toBe('€19.99');
  });
});
