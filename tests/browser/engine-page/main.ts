// Puts the engine adapter on the window so a test can drive it with page.evaluate.
import * as engine from '../../../ui/pdf-sign/engine/engine';

declare global {
  interface Window {
    engine: typeof engine;
    engineReady: boolean;
  }
}

window.engine = engine;
window.engineReady = true;
