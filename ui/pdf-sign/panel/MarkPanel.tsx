// The sidebar section that recolours the selected mark; new marks then take its colour.
import type { MarkItem } from '../types';
import { ColorRow } from './ColorRow';
import './panel.css';

export interface MarkPanelProps {
  item: MarkItem;
  onChange: (changes: Pick<MarkItem, 'color'>) => void;
}

export function MarkPanel({ item, onChange }: MarkPanelProps) {
  return (
    <section class="textpanel markpanel" aria-label="Mark">
      <h3>Mark</h3>
      <ColorRow color={item.color} onChange={(color) => onChange({ color })} />
    </section>
  );
}
