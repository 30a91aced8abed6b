/*
 * Models the main window and its menu as plain structures in memory, so the plug-in can be tested
 * without a desktop. The constructor builds the bar and its popups, the window's handle is the
 * address of the structure, and the queries read the live menu again each time, so changes made
 * through that handle show up. Commands run at once, which leaves pump with nothing to do.
 */
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "main_window.h"
#include "headless_menu.h"

namespace testhost {

// The window points to the bar, and the bar to the popups, through raw pointers; this object owns
// them all and must stay where it is.
struct MainWindow::Impl {
  HeadlessWindow window;
  HeadlessMenu bar;
  std::vector<std::unique_ptr<HeadlessMenu>> popups;
  std::function<void(uint32_t)> onCommand;
};

namespace {

constexpr int kCapacity = static_cast<int>(sizeof(HeadlessMenu::items) / sizeof(HeadlessMenu::Item));

void setText(HeadlessMenu::Item& item, const std::string& text) {
  // A text as long as the array is refused too, because the terminator needs the last byte.
  if (text.size() >= sizeof item.text)
    throw std::runtime_error("menu text too long for the headless menu: \"" + text + "\"");
  std::memset(item.text, 0, sizeof item.text);
  std::memcpy(item.text, text.data(), text.size());
}

std::vector<MenuItem> readMenu(const HeadlessMenu* m) {
  std::vector<MenuItem> out;
  if (!m) return out;
  // Bounded by the array as well as by count, so a count that is too large cannot lead past the
  // end.
  for (int i = 0; i < m->count && i < kCapacity; ++i) {
    const HeadlessMenu::Item& it = m->items[i];
    out.push_back(MenuItem{std::string(it.text, strnlen(it.text, sizeof it.text)), it.id, it.submenu != nullptr});
  }
  return out;
}

}  // namespace

MainWindow::MainWindow(const HostOptions& options, std::function<void(uint32_t)> onCommand)
    : impl_(std::make_unique<Impl>()) {
  impl_->onCommand = std::move(onCommand);
  if (!options.menuBar) return;
  if (static_cast<int>(options.topMenus.size()) > kCapacity)
    throw std::runtime_error("too many top-level menus for the headless menu bar");
  for (size_t i = 0; i < options.topMenus.size(); ++i) {
    auto popup = std::make_unique<HeadlessMenu>();
    popup->count = 1;
    setText(popup->items[0], "Item");
    // The id follows the position: the third menu, at index 2, gets an item with id 102.
    popup->items[0].id = kFirstHostItemId + static_cast<uint32_t>(i);
    HeadlessMenu::Item& top = impl_->bar.items[i];
    setText(top, options.topMenus[i]);
    top.id = 0;
    top.submenu = popup.get();
    top.failQuery = std::find(options.failQueryMenus.begin(), options.failQueryMenus.end(), options.topMenus[i]) !=
                    options.failQueryMenus.end();
    impl_->popups.push_back(std::move(popup));
  }
  impl_->bar.count = static_cast<int>(options.topMenus.size());
  impl_->window.menuBar = &impl_->bar;
}

MainWindow::~MainWindow() = default;

void* MainWindow::handle() const { return &impl_->window; }

std::vector<MenuItem> MainWindow::topItems() const { return readMenu(impl_->window.menuBar); }

std::vector<MenuItem> MainWindow::popupItemsAt(int position) const {
  const HeadlessMenu* bar = impl_->window.menuBar;
  if (!bar || position < 0 || position >= bar->count) return {};
  return readMenu(bar->items[position].submenu);
}

// Runs the handler before returning; there is no queue in between.
void MainWindow::choose(uint32_t id) { impl_->onCommand(id); }

void MainWindow::pump() {}

struct MessageBoxWatcher::Impl {};
MessageBoxWatcher::MessageBoxWatcher(bool, bool) {}
MessageBoxWatcher::~MessageBoxWatcher() = default;
std::vector<MessageBoxSeen> MessageBoxWatcher::seen() const { return {}; }

std::optional<bool> positionWindowVisible() { return std::nullopt; }

}  // namespace testhost
