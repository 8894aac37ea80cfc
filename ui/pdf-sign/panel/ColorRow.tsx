// The palette's swatches as one row of the panel; the swatch of the current colour is "on".
import { PALETTE } from './textChoices';

export interface ColorRowProps {
  /** "#" and six hexadecimal digits, any case. */
  color: string;
  onChange: (color: string) => void;
}

export function ColorRow({ color: current, onChange }: ColorRowProps) {
  return (
    <div class="row">
      <span class="caption">Color</span>
      {PALETTE.map(({ color, name }) => (
        <button
          type="button"
          key={color}
          class={current.toLowerCase() === color ? 'swatch on' : 'swatch'}
          title={name}
          aria-label={name}
          style={{ background: color }}
          onClick={() => onChange(color)}
        />
      ))}
    </div>
  );
}
