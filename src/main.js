// Publishes the page globals as frozen records, then starts the app.
import * as endpoints from './endpoints.js';

const globals = { ZelkEndpoints: endpoints };
for (const [name, record] of Object.entries(globals)) {
  Object.defineProperty(globalThis, name, { value: Object.freeze({ ...record }), enumerable: true });
}

// Last start-up step: the page is running, so the "not running" notice goes.
document.getElementById('notRunning')?.remove();
