import type { RecoveryOffer } from './journalKeeper';
import './recover.css';

interface RecoverBarProps {
  offer: RecoveryOffer;
  onRestore: () => void;
  onDiscard: () => void;
}

/** The offer of a crash journal found for the opened file, at the top of the tab. */
export function RecoverBar({ offer, onRestore, onDiscard }: RecoverBarProps) {
  return (
    <div class="recover" role="status">
      <span class="msg">{offer.question}</span>
      <button type="button" class="primary restore" onClick={onRestore}>
        Restore
      </button>
      <button type="button" class="ghost discard" onClick={onDiscard}>
        Discard
      </button>
    </div>
  );
}
