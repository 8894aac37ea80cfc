// Small arithmetic shared by the whole tool.

/** max(lo, min(hi, v)): lo wins when hi < lo. */
export function clamp(v: number, lo: number, hi: number): number {
  return Math.max(lo, Math.min(hi, v));
}

/** Nearest whole number, halves upwards. */
export function round(v: number): number {
  return Math.floor(v + 0.5);
}

/** A random id: the base-36 digits after "0." of a random fraction, at most 8 of them. */
export function newId(random: () => number = Math.random): string {
  return random().toString(36).slice(2, 10);
}
