// Entry point of the page: mounts the interface into #app.
import "./kit";
import { exposeBridgeToHarness } from "./bridge/harnessHook";
import * as kit from "./kit";
import { initColorPicker } from "./kit";
import { App } from "./screens/app";
import { exposePreviewToAutomation } from "./preview/testHook";

declare global {
  interface Window {
    korvaneApp?: App;
    korvaneKit?: typeof kit;
  }
}

const root = document.querySelector<HTMLElement>("#app");
if (!root) throw new Error("Korvane root element was not found");
initColorPicker();
exposeBridgeToHarness();
exposePreviewToAutomation();
const app = new App(root);
// Under the browser test harness, and in the real window when it is driven by automation, tests
// reach the running app.
if (new URLSearchParams(window.location.search).has("token") || navigator.webdriver) {
  window.korvaneApp = app;
  window.korvaneKit = kit;
}
void app.start();
