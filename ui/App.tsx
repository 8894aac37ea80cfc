import { TabShell } from './TabShell';

// The page's root view.
export function App() {
  return <TabShell />;
}
