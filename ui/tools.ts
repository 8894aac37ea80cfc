// The tools the home page offers, in display order. Views are mapped in TabShell so this
// table stays free of components (and cheap to import from pure modules and tests).

export type ToolId = 'pdf-sign';

export interface ToolRow {
  id: ToolId;
  name: string;
  desc: string;
  /** An outline path on a 24 × 24 grid. */
  icon: string;
  color: string;
}

export const ToolTable: readonly ToolRow[] = [
  {
    id: 'pdf-sign',
    name: 'PDF Sign & Fill',
    desc: 'Type on any PDF in its own font and drop in your signature.',
    icon: 'M6 2h9l5 5v15H6zM14 2v6h6M9 17c2-3 3-3 4-1s2 1 3-1',
    color: '#3d8bfd',
  },
];

export function findTool(id: string): ToolRow | undefined {
  return ToolTable.find((row) => row.id === id);
}
