// Entry point of the page: mounts the interface into #app.
import "./boot/start.css";
import { Backend } from "./bridge";
import { exposeBridgeToHarness } from "./bridge/harnessHook";
import { mountStartView } from "./boot/startView";
import { exposePreviewToAutomation } from "./preview/testHook";

const root = document.querySelector<HTMLElement>("#app");
if (!root) throw new Error("Korvane root element was not found");
exposeBridgeToHarness();
exposePreviewToAutomation();
void mountStartView(root, new Backend());
