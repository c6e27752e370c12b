// The UI kit: DOM helpers, icons, context menu, tooltip, toasts, modal dialogs, colour fields.
import "./theme.css";
import "./kit.css";

export { clamp, clearChildren, cssString, escapeHtml, htmlToElement, isTypingTarget, placePopup, randomId, requireElement, type PopupBox } from "./dom";
export { hasIcon, hydrateIcons, iconComponentName, iconHtml } from "./icons";
export { ContextMenu, type MenuItem } from "./contextMenu";
export { menuPosition, nextEnabledIndex, submenuPosition, tooltipPosition, MENU_WIDTH } from "./menuGeometry";
export { focusWithoutTooltip, Tooltip, TOOLTIP_DELAY_MS } from "./tooltip";
export { Toasts, toastLifetimeMs, type ToastKind } from "./toasts";
export { Modals, errorText, reportFormValidity, type ConfirmOptions, type FormOptions, type ModalButton, type ModalOptions } from "./modals";
export { bindColorFields, closeColorPicker, colorPickerOptions, initColorPicker } from "./colorPicker";
export { hexColorOr, toHexColor6 } from "./colors";
