// A plain start view until the project browser exists: it loads the settings
// and says where new projects go, or shows why start-up failed.
import type { Backend } from "../bridge";

export function mountStartView(root: HTMLElement, backend: Backend): Promise<void> {
  const view = document.createElement("main");
  view.className = "app-shell start-view";
  view.dataset.state = "loading";
  const title = document.createElement("h1");
  title.textContent = "Korvane";
  const status = document.createElement("p");
  status.className = "start-status";
  status.textContent = "Loading settings…";
  const details = document.createElement("pre");
  details.className = "start-details";
  details.hidden = true;
  view.append(title, status, details);
  root.replaceChildren(view);

  return backend.getSettings().then(
    (settings) => {
      status.textContent = `Projects are saved in ${settings.defaultProjectLocation}`;
      view.dataset.state = "ready";
    },
    (error: unknown) => {
      title.textContent = "Startup failed";
      status.textContent = "Korvane could not load its local settings.";
      details.textContent = String(error);
      details.hidden = false;
      view.dataset.state = "failed";
    },
  );
}
