// Tables keyed by text from outside (product ids, store rails, picture names) are read through
// this, so that a key such as "__proto__" or "constructor" finds nothing instead of a built-in.
export function ownValue<T>(table: Readonly<Record<string, T>>, key: string): T | undefined {
  return Object.hasOwn(table, key) ? table[key] : undefined;
}
