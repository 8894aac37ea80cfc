// The sidebar section that recolours the selected mark; new marks then take its colour.
import type { MarkItem } from '../types';
import { PALETTE } from './textChoices';
import './panel.css';

export interface MarkPanelProps {
  item: MarkItem;
  onChange: (changes: Pick<MarkItem, 'color'>) => void;
}

export function MarkPanel({ item, onChange }: MarkPanelProps) {
  return (
    <section class="textpanel markpanel">
      <h3>Mark</h3>
      <div class="row">
        <span class="caption">Color</span>
        {PALETTE.map(({ color, name }) => (
          <button
            type="button"
            key={color}
            class={item.color.toLowerCase() === color ? 'swatch on' : 'swatch'}
            title={name}
            aria-label={name}
            style={{ background: color }}
            onClick={() => onChange({ color })}
          />
        ))}
      </div>
    </section>
  );
}
