// Entry point of the page; the application shell mounts itself here.
const root = document.querySelector<HTMLElement>("#app");
if (root) {
  root.textContent = "Korvane";
}
