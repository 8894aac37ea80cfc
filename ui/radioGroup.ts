// Arrow keys in a group of radio buttons: the group is one stop of the Tab order, and the
// arrows move the choice along it, as in a native radio group.

const steps: Record<string, number> = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 };

/** The radio an arrow goes to from `at` of `count`, wrapping at both ends; null for other keys. */
export function radioStep(key: string, at: number, count: number): number | null {
  const step = steps[key];
  if (step === undefined || count <= 0 || at < 0) return null;
  return (at + step + count) % count;
}

/** A keydown handler for the group element: the next radio takes the focus and is chosen. */
export function onRadioGroupKey(e: KeyboardEvent): void {
  const group = e.currentTarget as HTMLElement | null;
  const target = e.target instanceof Element ? e.target.closest<HTMLElement>('[role="radio"]') : null;
  if (!group || !target || e.ctrlKey || e.metaKey || e.altKey) return;
  const radios = Array.from(group.querySelectorAll<HTMLElement>('[role="radio"]'));
  const next = radioStep(e.key, radios.indexOf(target), radios.length);
  if (next === null) return;
  e.preventDefault();
  // Arrows here choose a mode; they don't also move the item selected on the page.
  e.stopPropagation();
  radios[next]!.focus();
  radios[next]!.click();
}
