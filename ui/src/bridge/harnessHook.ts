// Under the browser test harness (the page's address carries the channel
// token) the bridge is reachable from test scripts. The app never sets it.
import * as bridge from "./index";

declare global {
  interface Window {
    korvaneBridge?: typeof bridge;
  }
}

export function exposeBridgeToHarness(): void {
  if (typeof window !== "undefined" && new URLSearchParams(window.location.search).has("token")) {
    window.korvaneBridge = bridge;
  }
}
