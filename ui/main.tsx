import { render } from 'preact';
import { App } from './App';
import { pageFonts } from './pdf-sign/fonts/fonts';

const root = document.getElementById('root');
if (root) render(<App />, root);

// Under WebDriver the page's font resolver is reachable from tests, on the host's own object.
if (navigator.webdriver && window.__quiverly) Object.assign(window.__quiverly, { fonts: pageFonts });
