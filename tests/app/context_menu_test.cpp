// The web view's own context menu: no navigation, editing and the inspector stay.
#include <gtest/gtest.h>

#include <vector>

#include "main_window.h"

namespace korvane::shell {
namespace {

// Reads the stock actions in menu order by walking the menu's own list, which the caller must not
// free. A separator is expected to show up as NO_ACTION, so the tests can check where separators
// remain.
std::vector<WebKitContextMenuAction> actions_of(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuAction> actions;
  for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
    actions.push_back(webkit_context_menu_item_get_stock_action(static_cast<WebKitContextMenuItem*>(item->data)));
  }
  return actions;
}

WebKitContextMenu* menu_of(std::initializer_list<WebKitContextMenuAction> actions) {
  WebKitContextMenu* menu = webkit_context_menu_new();
  for (WebKitContextMenuAction action : actions) {
    // NO_ACTION in the list stands for a separator, the same value actions_of gives back, so built
    // and expected menus are written alike.
    webkit_context_menu_append(menu, action == WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION
                                         ? webkit_context_menu_item_new_separator()
                                         : webkit_context_menu_item_new_from_stock_action(action));
  }
  return menu;
}

TEST(ContextMenu, DropsNavigationAndKeepsEditing) {
  const auto separator = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;
  // The page's own menu over the background, and over a text field.
  WebKitContextMenu* page = menu_of({WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
                                     WEBKIT_CONTEXT_MENU_ACTION_STOP, WEBKIT_CONTEXT_MENU_ACTION_RELOAD, separator,
                                     WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT});
  remove_navigation_items(page);
  // The separator goes with the four items above it; kept, it would head the menu with nothing to
  // divide.
  EXPECT_EQ(actions_of(page), (std::vector<WebKitContextMenuAction>{WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT}));

  WebKitContextMenu* field = menu_of({WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY,
                                      WEBKIT_CONTEXT_MENU_ACTION_PASTE, separator, WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
                                      separator, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT});
  remove_navigation_items(field);
  // Dropping Reload leaves two separators side by side, and one of them must go; the order of the
  // rest is unchanged.
  EXPECT_EQ(actions_of(field), (std::vector<WebKitContextMenuAction>{
                                   WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY,
                                   WEBKIT_CONTEXT_MENU_ACTION_PASTE, separator, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT}));
  // webkit_context_menu_new hands over a reference, so each menu is released here.
  g_object_unref(page);
  g_object_unref(field);
}

}  // namespace
}  // namespace korvane::shell
