// The sidebar section that restyles the selected text item. It keeps no state of the item's
// own: every change goes to the tool as one undoable update, and the panel shows whatever
// the item then is.
import { useState } from 'preact/hooks';
import type { TextItem } from '../types';
import { KEEPS_EDIT_ATTRIBUTE } from '../items/editor';
import { ColorRow } from './ColorRow';
import { fontChoices, fontForChoice, MAX_SIZE, MIN_SIZE, shortFontLabel, sizeFromField, toggledBold, toggledItalic, type FontChoice } from './textChoices';
import './panel.css';

export type TextChange = Pick<TextItem, 'font'> | Pick<TextItem, 'size'> | Pick<TextItem, 'color'>;

export interface TextPanelProps {
  item: TextItem;
  /** Installed family names; empty when unknown. */
  fonts: readonly string[];
  /** The document's own font the text came from: the text is 'saved' in it, or it is 'offered'. */
  documentFont?: 'saved' | 'offered';
  onChange: (changes: TextChange) => void;
  /**
   * The user is done with a control that took the focus (a font chosen, Enter or Escape in
   * the size field): the text being typed, if any, takes it back.
   */
  onDone?: () => void;
}

/** A font's entry: its name shortened to the sidebar's width, whole in its tool tip. */
function FontOption({ choice }: { choice: FontChoice }) {
  return (
    <option value={choice.value} title={choice.label}>
      {shortFontLabel(choice.label)}
    </option>
  );
}

export function TextPanel({ item, fonts, documentFont, onChange, onDone }: TextPanelProps) {
  const choices = fontChoices(item.font, fonts, documentFont);
  const all = [choices.fromDocument, choices.fromPdf, ...choices.builtIn, ...choices.installed];
  const chosen = all.find((c) => c?.value === choices.current);
  // What is typed in the size field while it has the focus, so that a size on its way
  // ("1" before "12") stays in the field without being taken.
  const [draft, setDraft] = useState<{ id: string; text: string } | null>(null);
  const typed = draft && draft.id === item.id ? draft.text : null;
  const typedSize = typed === null ? null : sizeFromField(typed);
  // A taken size that no longer is the item's (undo, another change) gives way to the item's.
  const shownSize = typed !== null && (typedSize === null || typedSize === item.size) ? typed : String(item.size);

  return (
    <section
      class="textpanel"
      aria-label="Text"
      // The panel styles the item being typed: going to it doesn't end the edit.
      {...{ [KEEPS_EDIT_ATTRIBUTE]: '' }}
      onMouseDown={(e) => {
        // Buttons act without taking the focus, so an edit under way keeps it.
        if (e.target instanceof Element && e.target.closest('button')) e.preventDefault();
      }}
    >
      <h3>Text</h3>
      <div class="row">
        <span class="caption">Font</span>
        <select
          aria-label="Font"
          title={chosen?.label}
          value={choices.current}
          onChange={(e) => {
            const font = fontForChoice(item.font, e.currentTarget.value);
            if (font) onChange({ font });
            onDone?.();
          }}
        >
          {choices.fromDocument && <FontOption choice={choices.fromDocument} />}
          {choices.fromPdf && <FontOption choice={choices.fromPdf} />}
          <optgroup label="Built-in">
            {choices.builtIn.map((c) => (
              <FontOption key={c.value} choice={c} />
            ))}
          </optgroup>
          {choices.installed.length > 0 && (
            <optgroup label="Installed">
              {choices.installed.map((c) => (
                <FontOption key={c.value} choice={c} />
              ))}
            </optgroup>
          )}
        </select>
      </div>
      <div class="row">
        <span class="caption">Size</span>
        <input
          type="number"
          aria-label="Size"
          min={MIN_SIZE}
          max={MAX_SIZE}
          step={0.5}
          value={shownSize}
          onInput={(e) => {
            const text = e.currentTarget.value;
            setDraft({ id: item.id, text });
            const size = sizeFromField(text);
            if (size !== null) onChange({ size });
          }}
          onBlur={() => setDraft(null)}
          onKeyDown={(e) => {
            if (e.key !== 'Enter' && e.key !== 'Escape') return;
            // Kept from the editor that takes the focus, which would type a line break.
            e.preventDefault();
            onDone?.();
          }}
        />
        <button
          type="button"
          class={item.font.bold ? 'toggle bold on' : 'toggle bold'}
          title="Bold"
          aria-label="Bold"
          aria-pressed={item.font.bold}
          onClick={() => onChange({ font: toggledBold(item.font) })}
        >
          B
        </button>
        <button
          type="button"
          class={item.font.italic ? 'toggle italic on' : 'toggle italic'}
          title="Italic"
          aria-label="Italic"
          aria-pressed={item.font.italic}
          onClick={() => onChange({ font: toggledItalic(item.font) })}
        >
          I
        </button>
      </div>
      <ColorRow color={item.color} onChange={(color) => onChange({ color })} />
    </section>
  );
}
