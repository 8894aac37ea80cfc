import { hasHost } from './shell';

// The page's root view. The tab shell replaces this placeholder.
export function App() {
  return (
    <main class="home">
      <h1>Quiverly</h1>
      <p>{hasHost ? 'Running in the desktop app.' : 'Running in a browser.'}</p>
    </main>
  );
}
