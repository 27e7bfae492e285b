/*
 * Draws a tab chip from a title and a selected flag. The two callbacks are wired once at
 * construction, while update() may run on every redraw and touches the widgets only when something
 * differs. tabChip() joins both steps, so a chip never leaves it undrawn.
 */
#include "shell/browser/tab_chip_view.hpp"

#include "shell/browser/tab_chip.hpp"
#include "ui/view_support.hpp"

#include <gtk/gtk.h>
#include <gtkmm/image.h>

namespace lotmark {

TabChipView::TabChipView(std::function<void()> select, std::function<void()> close)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL, 6) {
    add_css_class("lotmark-chip");
    set_valign(Gtk::Align::CENTER);
    titleLabel_.set_single_line_mode(true);
    titleLabel_.set_use_markup(false);
    title_.set_child(titleLabel_);
    title_.add_css_class("brand-plain");
    title_.add_css_class("lotmark-chip-title");
    title_.signal_clicked().connect(std::move(select));
    append(title_);
    close_.set_child(*viewSupport::icon("window-close-symbolic", 9));
    close_.add_css_class("brand-plain");
    close_.add_css_class("lotmark-chip-close");
    close_.signal_clicked().connect(std::move(close));
    append(close_);
}

void TabChipView::update(const std::string& title, bool selected) {
    // A first update with an empty title and no selection equals the initial fields; drawn_ keeps
    // it from being skipped, which would leave the accessible labels unset.
    if (drawn_ && title == shownTitle_ && selected == selected_) return;
    drawn_ = true;
    shownTitle_ = title;
    selected_ = selected;
    viewSupport::setText(titleLabel_, title);
    viewSupport::setAccessibleLabel(title_, title);
    // The close button shows only an icon, so its label names the tab it closes.
    viewSupport::setAccessibleLabel(close_, TabChip::closeLabel(title));
    viewSupport::setSelectedState(title_, selected);
    if (selected)
        add_css_class("lotmark-chip-selected");
    else
        remove_css_class("lotmark-chip-selected");
}

TabChipView* tabChip(const std::string& title, bool selected, std::function<void()> select,
                     std::function<void()> close) {
    // Managed: the container it is added to owns the chip, and the returned pointer is good only
    // as long as that lasts.
    auto* chip = Gtk::make_managed<TabChipView>(std::move(select), std::move(close));
    chip->update(title, selected);
    return chip;
}

}  // namespace lotmark
