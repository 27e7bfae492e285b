#include "shell/shell_styles.hpp"

#include "ui/brand.hpp"

namespace lotmark {

void ShellStyles::install() {
    Brand::addStyles(R"css(
.lotmark-sidebar { padding: 20px 13px 14px 13px; }
.lotmark-sidebar-mark { margin-bottom: 6px; }
button.lotmark-destination-button {
  padding: 10px 11px; border-radius: 9px; border: none; box-shadow: none; outline-offset: -2px;
  background: none; color: @brand_secondaryText; font-size: 13px; font-weight: 500;
}
button.lotmark-destination-button:checked {
  background-color: alpha(@brand_accent, 0.22); color: @brand_accentInk; font-weight: 600;
}
.lotmark-rule { background-color: @brand_border; min-width: 1px; min-height: 1px; }
.lotmark-destination { transition: opacity 180ms ease-in-out; }
.lotmark-destination.lotmark-hidden { opacity: 0; }
.lotmark-auctions-header { padding: 18px 22px 14px 22px; }
.lotmark-screen-title { font-size: 24px; font-weight: 600; }
.lotmark-badge { background-color: @brand_surfaceMuted; border-radius: 999px; padding: 5px 9px; }
.lotmark-badge-dot { background-color: @brand_green; border-radius: 3px; min-width: 6px; min-height: 6px; }
.lotmark-badge-label { font-size: 11px; font-weight: 500; color: @brand_secondaryText; }
button.lotmark-new-auction { font-size: 13px; font-weight: 600; }
.lotmark-attention { color: @brand_yellow; font-size: 12px; padding: 0 20px 10px 20px; }
.lotmark-disarmed { color: @brand_secondaryText; font-size: 11px; padding: 0 22px 10px 22px; }
.lotmark-error-line { color: @brand_red; font-size: 11px; padding: 0 22px 10px 22px; }
.lotmark-placeholder { padding: 22px; }
)css");
}

}  // namespace lotmark
