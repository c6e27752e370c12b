// The app's one context menu: one level of submenus, keyboard moves, closes on outside presses.
import { Disposer } from "../util/dispose";
import { escapeHtml } from "./dom";
import { hydrateIcons, iconHtml } from "./icons";
import { menuPosition, nextEnabledIndex, submenuPosition } from "./menuGeometry";

export interface MenuItem {
  id: string;
  label: string;
  icon?: string;
  shortcut?: string;
  disabled?: boolean;
  danger?: boolean;
  children?: MenuItem[];
}

function itemHtml(item: MenuItem, isSubmenu: boolean): string {
  const hint = item.shortcut ?? (!isSubmenu && item.children?.length ? ">" : "");
  const classes = `context-menu__item${item.danger ? " is-danger" : ""}`;
  return (
    `<button type="button" class="${classes}" role="menuitem" data-id="${escapeHtml(item.id)}"${item.disabled ? " disabled" : ""}>` +
    `<span class="context-menu__icon">${item.icon ? iconHtml(item.icon, "", 16) : ""}</span>` +
    `<span class="context-menu__label">${escapeHtml(item.label)}</span>` +
    `<span class="context-menu__hint"${hint ? "" : " hidden"}>${escapeHtml(hint)}</span>` +
    `</button>`
  );
}

function buildMenu(items: readonly MenuItem[], isSubmenu: boolean): HTMLElement {
  const menu = document.createElement("div");
  menu.className = isSubmenu ? "context-menu context-menu--submenu" : "context-menu";
  menu.setAttribute("role", "menu");
  menu.tabIndex = -1;
  menu.innerHTML = items.map((item) => itemHtml(item, isSubmenu)).join("");
  return menu;
}

export class ContextMenu {
  private menu: HTMLElement | null = null;
  private submenu: HTMLElement | null = null;
  private submenuOwner: HTMLElement | null = null;
  private items: readonly MenuItem[] = [];
  private onPick: ((id: string) => void) | null = null;
  private open: Disposer | null = null;

  /** `blocked` says when no menu may open (a dialog is over the screen the menus belong to). */
  constructor(private readonly blocked: () => boolean = () => false) {}

  get isOpen(): boolean {
    return this.menu !== null;
  }

  get element(): HTMLElement | null {
    return this.menu;
  }

  show(x: number, y: number, items: readonly MenuItem[], onPick: (id: string) => void): void {
    this.hide();
    if (this.blocked()) return;
    this.items = items;
    this.onPick = onPick;
    const menu = buildMenu(items, false);
    this.menu = menu;
    document.body.appendChild(menu);
    hydrateIcons(menu);
    const pos = menuPosition(x, y, { width: menu.offsetWidth, height: menu.offsetHeight }, window.innerWidth, window.innerHeight);
    menu.style.left = `${pos.x}px`;
    menu.style.top = `${pos.y}px`;

    const open = new Disposer();
    this.open = open;
    open.listen(menu, "click", (e) => this.handleClick(e));
    open.listen(menu, "pointerover", (e) => this.handleHover(e));
    open.listen(document, "pointerdown", (e) => this.handleOutsidePress(e), true);
    open.listen(document, "keydown", (e) => this.handleKey(e));
    menu.focus({ preventScroll: true });
  }

  hide(): void {
    if (!this.menu) return;
    this.closeSubmenu();
    this.open?.dispose();
    this.open = null;
    this.menu.remove();
    this.menu = null;
    this.onPick = null;
    this.items = [];
  }

  private itemFor(button: HTMLElement): MenuItem | undefined {
    const index = Array.prototype.indexOf.call(this.menu?.children ?? [], button);
    return index >= 0 ? this.items[index] : undefined;
  }

  private handleHover(event: Event): void {
    const button = (event.target as Element | null)?.closest<HTMLElement>(".context-menu__item");
    if (!button || !this.menu?.contains(button)) return;
    const item = this.itemFor(button);
    if (item?.children?.length && !item.disabled) {
      if (this.submenuOwner !== button) this.openSubmenu(button, item.children);
    } else {
      this.closeSubmenu();
    }
  }

  private openSubmenu(owner: HTMLElement, children: readonly MenuItem[]): void {
    this.closeSubmenu();
    const sub = buildMenu(children, true);
    document.body.appendChild(sub);
    hydrateIcons(sub);
    const rect = owner.getBoundingClientRect();
    const pos = submenuPosition(rect, { width: sub.offsetWidth, height: sub.offsetHeight }, window.innerWidth, window.innerHeight);
    sub.style.left = `${pos.x}px`;
    sub.style.top = `${pos.y}px`;
    const onClick = (e: Event): void => this.handleClick(e);
    sub.addEventListener("click", onClick);
    this.submenu = sub;
    this.submenuOwner = owner;
  }

  private closeSubmenu(): void {
    this.submenu?.remove();
    this.submenu = null;
    this.submenuOwner = null;
  }

  private handleClick(event: Event): void {
    const button = (event.target as Element | null)?.closest<HTMLButtonElement>("[data-id]");
    if (!button || button.disabled) return;
    const id = button.dataset.id ?? "";
    const pick = this.onPick;
    this.hide();
    pick?.(id);
  }

  private handleOutsidePress(event: Event): void {
    const target = event.target as Node | null;
    if (target && (this.menu?.contains(target) || this.submenu?.contains(target))) return;
    this.hide();
  }

  private handleKey(event: KeyboardEvent): void {
    if (!this.menu) return;
    if (event.key === "Escape") {
      event.preventDefault();
      this.hide();
      return;
    }
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      const buttons = [...this.menu.querySelectorAll<HTMLButtonElement>(":scope > .context-menu__item")];
      const current = buttons.indexOf(document.activeElement as HTMLButtonElement);
      const next = nextEnabledIndex(buttons.map((b) => !b.disabled), current, event.key === "ArrowDown" ? 1 : -1);
      buttons[next]?.focus();
      return;
    }
    if (event.key === "Enter") {
      const focused = document.activeElement;
      if (focused instanceof HTMLButtonElement && (this.menu.contains(focused) || this.submenu?.contains(focused))) {
        event.preventDefault();
        focused.click();
      }
    }
  }
}
