/** A new list without `id` when the list holds it, else a new list with `id` appended. */
export function toggleListItem(list: readonly string[], id: string): string[] {
  return list.includes(id) ? list.filter((item) => item !== id) : [...list, id];
}
