import type { ShownResumeOffer } from './resumeKeeper';
import '../document/recover.css';

interface ResumeBarProps {
  shown: ShownResumeOffer;
  onEdit: () => void;
  onDismiss: () => void;
}

/** The offer to edit again the items a Quiverly save drew into the file, at the top of the tab. */
export function ResumeBar({ shown, onEdit, onDismiss }: ResumeBarProps) {
  return (
    <div class="resumebar" role="status">
      <span class="msg">
        {shown.question}
        {shown.note !== null && <span class="note"> {shown.note}.</span>}
      </span>
      <button type="button" class="primary resume" onClick={onEdit}>
        Edit
      </button>
      <button type="button" class="ghost" onClick={onDismiss}>
        Not now
      </button>
    </div>
  );
}
