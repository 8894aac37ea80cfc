// The dialog that makes a signature without a scanner: drawn on a pad with a mouse, a pen or
// a finger, or typed in a handwriting face. Its result is a library entry that keeps what it
// is (the strokes, or the name and face) beside a picture of it for the library's tiles.
import type { JSX } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { newId } from '../num';
import type { SignatureEntry } from '../types';
import { FACES, faceById, loadFace, type HandwritingFace } from './faces';
import { PENDING_PICTURE } from './entry';
import { cropInk, INK_COLORS, MAX_SAMPLES, sampleCount, inkPaths, PAD_HEIGHT, PAD_WIDTH, pressureWidth, smoothSegments, withSample, type Sample } from './ink';
import { strokePath } from './pictureDrawing';
import { cleanName, MAX_NAME_LENGTH, typedLayout, TYPED_SIZE } from './typed';
import { trapTab, useFocusReturn } from '../../dialogFocus';
import './pad.css';

export type PadMode = 'draw' | 'type';

export interface SignaturePadProps {
  mode: PadMode;
  /** The made signature; the dialog closes after it. */
  onAdd: (entry: SignatureEntry) => void;
  onClose: () => void;
}

/**
 * A drawn signature as a library entry; null when nothing is drawn. Its PNG is made from the
 * strokes once its tile shows (PENDING_PICTURE until then), so "Add" encodes nothing.
 */
export function drawnEntry(strokes: ReadonlyArray<readonly Sample[]>, color: string): SignatureEntry | null {
  const ink = cropInk(strokes, color);
  if (!ink) return null;
  return { id: newId(), src: PENDING_PICTURE, w: ink.w, h: ink.h, kind: 'drawn', ink };
}

/**
 * A typed signature as a library entry, measured in its face; null for a blank name. Its PNG
 * is made once its tile shows (PENDING_PICTURE until then), so "Add" draws nothing.
 */
export async function typedEntry(text: string, face: HandwritingFace, color: string): Promise<SignatureEntry | null> {
  await loadFace(face);
  const font = `${TYPED_SIZE}px "${face.css}"`;
  const measure = document.createElement('canvas').getContext('2d');
  if (!measure) throw new Error('The web view could not measure the signature.');
  measure.font = font;
  const name = cleanName(text);
  const m = measure.measureText(name);
  const typed = typedLayout(name, face.id, color, {
    left: m.actualBoundingBoxLeft,
    right: m.actualBoundingBoxRight,
    ascent: m.actualBoundingBoxAscent,
    descent: m.actualBoundingBoxDescent,
  });
  if (!typed) return null;
  return { id: newId(), src: PENDING_PICTURE, w: typed.w, h: typed.h, kind: 'typed', typed };
}

/** The pad: strokes follow the pointer, drawn a finished piece at a time. */
function DrawPad({ color, onChange, padRef }: { color: string; onChange: (strokes: Sample[][]) => void; padRef: { current: PadHandle | null } }) {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const strokes = useRef<Sample[][]>([]);
  const drawing = useRef<{ pointerId: number } | null>(null);
  const colorRef = useRef(color);
  colorRef.current = color;

  const context = (): CanvasRenderingContext2D | null => {
    const ctx = canvasRef.current?.getContext('2d') ?? null;
    if (!ctx) return null;
    ctx.strokeStyle = colorRef.current;
    ctx.lineCap = 'round';
    ctx.lineJoin = 'round';
    return ctx;
  };

  const redraw = () => {
    const canvas = canvasRef.current;
    const ctx = context();
    if (!canvas || !ctx) return;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    ctx.setTransform(canvas.width / PAD_WIDTH, 0, 0, canvas.height / PAD_HEIGHT, 0, 0);
    strokePath(ctx, inkPaths({ strokes: strokes.current.map((s) => s.flatMap((p) => [p.x, p.y, p.width])) }), colorRef.current);
  };

  // The backing store follows the screen's pixel density, so ink is sharp on the pad too.
  useLayoutEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas) return;
    const density = Math.min(3, Math.max(1, window.devicePixelRatio || 1));
    canvas.width = Math.round(PAD_WIDTH * density);
    canvas.height = Math.round(PAD_HEIGHT * density);
    redraw();
  }, []);

  useEffect(redraw, [color]);

  padRef.current = {
    clear() {
      strokes.current = [];
      redraw();
      onChange([]);
    },
    strokes: () => strokes.current,
  };

  /** Draws pieces [from, to) of the smoothed stroke; each is final once the sample after it came. */
  const drawPieces = (stroke: readonly Sample[], pieces: ReturnType<typeof smoothSegments>) => {
    const ctx = context();
    const canvas = canvasRef.current;
    if (!ctx || !canvas || stroke.length === 0) return;
    ctx.setTransform(canvas.width / PAD_WIDTH, 0, 0, canvas.height / PAD_HEIGHT, 0, 0);
    for (const seg of pieces) {
      ctx.lineWidth = seg.width;
      ctx.beginPath();
      ctx.moveTo(seg.from[0], seg.from[1]);
      if (seg.control) ctx.quadraticCurveTo(seg.control[0], seg.control[1], seg.to[0], seg.to[1]);
      else if (seg.from[0] === seg.to[0] && seg.from[1] === seg.to[1]) ctx.lineTo(seg.to[0] + 0.01, seg.to[1]);
      else ctx.lineTo(seg.to[0], seg.to[1]);
      ctx.stroke();
    }
  };

  const sampleOf = (e: PointerEvent): Sample => {
    const rect = canvasRef.current!.getBoundingClientRect();
    return {
      x: ((e.clientX - rect.left) * PAD_WIDTH) / Math.max(1, rect.width),
      y: ((e.clientY - rect.top) * PAD_HEIGHT) / Math.max(1, rect.height),
      width: pressureWidth(e.pointerType, e.pressure),
    };
  };

  const onPointerDown = (e: JSX.TargetedPointerEvent<HTMLCanvasElement>) => {
    if (e.pointerType === 'mouse' && e.button !== 0) return;
    if (drawing.current) return;
    e.preventDefault();
    if (sampleCount(strokes.current) >= MAX_SAMPLES) return;
    // The stroke follows the pointer beyond the pad's edge; a pointer that can't be captured
    // (one the web view no longer knows) still draws while it stays on the pad.
    try {
      e.currentTarget.setPointerCapture?.(e.pointerId);
    } catch {
      // Drawn without capture.
    }
    drawing.current = { pointerId: e.pointerId };
    const stroke = [sampleOf(e)];
    strokes.current = [...strokes.current, stroke];
    drawPieces(stroke, smoothSegments(stroke));
  };

  const onPointerMove = (e: JSX.TargetedPointerEvent<HTMLCanvasElement>) => {
    if (drawing.current?.pointerId !== e.pointerId) return;
    const all = strokes.current;
    let stroke: readonly Sample[] = all[all.length - 1] ?? [];
    // The samples the screen's rate would drop between two frames: a fast stroke keeps its shape.
    const events = typeof e.getCoalescedEvents === 'function' ? e.getCoalescedEvents() : [];
    let room = MAX_SAMPLES - sampleCount(all);
    for (const event of events.length > 0 ? events : [e]) {
      if (room <= 0) break;
      const next = withSample(stroke, sampleOf(event));
      if (next === stroke) continue;
      stroke = next;
      room--;
      const n = stroke.length;
      // The piece that ends at the midpoint before the newest sample is now final.
      const pieces = smoothSegments(stroke.slice(Math.max(0, n - 3)));
      drawPieces(stroke, n === 2 ? pieces.slice(0, 1).map((s) => ({ ...s, to: [(s.from[0] + s.to[0]) / 2, (s.from[1] + s.to[1]) / 2] as const })) : pieces.slice(1, 2));
    }
    strokes.current = [...all.slice(0, -1), stroke as Sample[]];
  };

  const onPointerEnd = (e: JSX.TargetedPointerEvent<HTMLCanvasElement>) => {
    if (drawing.current?.pointerId !== e.pointerId) return;
    drawing.current = null;
    const stroke = strokes.current[strokes.current.length - 1] ?? [];
    // The last piece runs from the last midpoint to the last sample.
    if (stroke.length >= 2) {
      const pieces = smoothSegments(stroke.slice(-3));
      drawPieces(stroke, pieces.slice(-1));
    }
    onChange(strokes.current);
  };

  return (
    <canvas
      ref={canvasRef}
      class="pad"
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerEnd}
      onPointerCancel={onPointerEnd}
    />
  );
}

interface PadHandle {
  clear(): void;
  strokes(): Sample[][];
}

function ColorChoice({ color, onChange }: { color: string; onChange: (color: string) => void }) {
  return (
    <div class="inkcolors" role="radiogroup" aria-label="Ink">
      {INK_COLORS.map((c) => (
        <button
          type="button"
          key={c.color}
          class={c.color === color ? 'ink on' : 'ink'}
          title={c.name}
          role="radio"
          aria-checked={c.color === color}
          style={{ background: c.color }}
          onClick={() => onChange(c.color)}
        />
      ))}
    </div>
  );
}

/** The dialog, inside the page; Escape or Cancel closes it without adding anything. */
export function SignaturePad({ mode, onAdd, onClose }: SignaturePadProps) {
  const [color, setColor] = useState(INK_COLORS[0]!.color);
  const [drawn, setDrawn] = useState(0);
  const [name, setName] = useState('');
  const [face, setFace] = useState(FACES[0]!.id);
  const [error, setError] = useState('');
  const [adding, setAdding] = useState(false);
  const pad = useRef<PadHandle | null>(null);
  const dialogRef = useRef<HTMLDivElement>(null);
  const nameRef = useRef<HTMLInputElement>(null);
  useFocusReturn();

  useEffect(() => {
    if (mode === 'type') {
      nameRef.current?.focus();
      // Every face is made ready at once, so each choice previews the name in its own face.
      for (const f of FACES) void loadFace(f).catch(() => {});
    } else dialogRef.current?.focus();
  }, [mode]);

  const canAdd = !adding && (mode === 'draw' ? drawn > 0 : cleanName(name) !== '');

  const add = async () => {
    if (!canAdd) return;
    setAdding(true);
    setError('');
    try {
      const entry = mode === 'draw' ? drawnEntry(pad.current?.strokes() ?? [], color) : await typedEntry(name, faceById(face) ?? FACES[0]!, color);
      if (!entry) return;
      onAdd(entry);
      onClose();
    } catch (failure) {
      setError(failure instanceof Error ? failure.message : String(failure));
    } finally {
      setAdding(false);
    }
  };

  const onKeyDown = (e: JSX.TargetedKeyboardEvent<HTMLDivElement>) => {
    // Keys typed here belong to the dialog, never to the tool behind it.
    e.stopPropagation();
    if (e.key === 'Escape') {
      e.preventDefault();
      onClose();
    } else if (e.key === 'Tab' || e.code === 'Tab') {
      trapTab(e, e.currentTarget);
    } else if (e.key === 'Enter' && mode === 'type' && !e.isComposing) {
      e.preventDefault();
      void add();
    }
  };

  return (
    <div class="sigpad-backdrop" onPointerDown={(e) => e.target === e.currentTarget && onClose()}>
      <div class={`sigpad ${mode}`} role="dialog" aria-modal="true" aria-label={mode === 'draw' ? 'Draw your signature' : 'Type your signature'} tabIndex={-1} ref={dialogRef} onKeyDown={onKeyDown}>
        <h3>{mode === 'draw' ? 'Draw your signature' : 'Type your signature'}</h3>
        {mode === 'draw' ? (
          <DrawPad color={color} padRef={pad} onChange={(strokes) => setDrawn(strokes.length)} />
        ) : (
          <>
            <input
              ref={nameRef}
              type="text"
              class="signame"
              placeholder="Your name or initials"
              maxLength={MAX_NAME_LENGTH}
              spellcheck={false}
              autocomplete="off"
              value={name}
              onInput={(e) => setName(e.currentTarget.value)}
            />
            <div class="sigfaces" role="radiogroup" aria-label="Handwriting">
              {FACES.map((f) => (
                <button
                  type="button"
                  key={f.id}
                  class={f.id === face ? 'sigface on' : 'sigface'}
                  data-face={f.id}
                  role="radio"
                  aria-checked={f.id === face}
                  title={f.label}
                  style={{ fontFamily: `"${f.css}", cursive`, color }}
                  onClick={() => setFace(f.id)}
                >
                  {cleanName(name) || f.label}
                </button>
              ))}
            </div>
          </>
        )}
        {error !== '' && <p class="error">{error}</p>}
        <div class="actions">
          <ColorChoice color={color} onChange={setColor} />
          {mode === 'draw' && (
            <button type="button" class="ghost sigclear" disabled={drawn === 0} onClick={() => pad.current?.clear()}>
              Clear
            </button>
          )}
          <span class="grow" />
          <button type="button" class="ghost" onClick={onClose}>
            Cancel
          </button>
          <button type="button" class="primary sigadd" disabled={!canAdd} onClick={() => void add()}>
            Add
          </button>
        </div>
      </div>
    </div>
  );
}
