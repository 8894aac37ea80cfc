// The "▾" button at the end of the tab strip: a list of every open tab (its name, and a dot
// while unsaved), to switch to one however far the strip has scrolled.
import { PopupMenu } from './menus/PopupMenu';
import type { TabRecord } from './tabs';

export interface TabListProps {
  tabs: readonly TabRecord[];
  active: string;
  onChoose: (id: string) => void;
}

export function TabList({ tabs, active, onChoose }: TabListProps) {
  return (
    <PopupMenu
      class="tablist"
      buttonClass="tab listbutton"
      buttonTitle="All tabs"
      buttonLabel="▾"
      buttonDisabled={tabs.length === 0}
      menuLabel="Open tabs"
      current='[aria-current="true"]'
    >
      {(choose) =>
        tabs.map((tab) => (
          <button
            key={tab.id}
            type="button"
            role="menuitem"
            data-tab-entry={tab.id}
            aria-current={tab.id === active}
            title={tab.title}
            onClick={() => choose(() => onChoose(tab.id))}
          >
            <span class="name">{tab.title}</span>
            {tab.dirty && <span class="dot" title="Unsaved changes" />}
          </button>
        ))
      }
    </PopupMenu>
  );
}
