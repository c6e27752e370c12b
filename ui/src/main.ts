// Entry point of the page: mounts the interface into #app.
import "./kit";
import { exposeBridgeToHarness } from "./bridge/harnessHook";
import { initColorPicker } from "./kit";
import { App } from "./screens/app";

declare global {
  interface Window {
    korvaneApp?: App;
  }
}

const root = document.querySelector<HTMLElement>("#app");
if (!root) throw new Error("Korvane root element was not found");
initColorPicker();
exposeBridgeToHarness();
const app = new App(root);
// Under the browser test harness, and in the real window when it is driven by automation, tests
// reach the running app.
if (new URLSearchParams(window.location.search).has("token") || navigator.webdriver) window.korvaneApp = app;
void app.start();
