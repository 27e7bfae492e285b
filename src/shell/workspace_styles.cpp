#include "shell/workspace_styles.hpp"

#include "ui/brand.hpp"

namespace lotmark {

void WorkspaceStyles::install() {
    Brand::addStyles(R"css(
.lotmark-workspace-list { padding: 11px; }
.lotmark-workspace-empty { padding: 26px 15px; }
.lotmark-empty-title { font-size: 14px; font-weight: 600; }
button.lotmark-row-card {
  padding: 9px 10px; border-radius: 9px; background: @brand_surface; border: 1px solid @brand_border;
  box-shadow: none; color: @brand_text;
}
button.lotmark-row-card.lotmark-row-selected { background: alpha(@brand_accent, 0.19); border-color: alpha(@brand_accent, 0.8); }
.lotmark-row-item { font-size: 12px; font-weight: 600; font-family: monospace; }
.lotmark-tag { font-size: 10px; font-weight: 500; padding: 4px 7px; border-radius: 999px; }
.lotmark-tag-green { color: @brand_green; background-color: alpha(@brand_green, 0.1); }
.lotmark-tag-blue { color: @brand_blue; background-color: alpha(@brand_blue, 0.1); }
.lotmark-tag-yellow { color: @brand_yellow; background-color: alpha(@brand_yellow, 0.1); }
.lotmark-tag-red { color: @brand_red; background-color: alpha(@brand_red, 0.1); }
menubutton.lotmark-row-menu > button { min-width: 24px; min-height: 34px; padding: 0; color: @brand_secondaryText; }
.lotmark-exposure { padding: 11px; border-radius: 9px; }
.lotmark-detail-padding { padding: 14px; }
.lotmark-live-summary { padding: 14px; }
.lotmark-live-timer { font-size: 23px; font-weight: 500; font-feature-settings: "tnum"; color: @brand_text; }
.lotmark-workspace-footer { padding: 11px 14px; }
.lotmark-browser-header { padding: 11px 12px 5px 12px; }
.lotmark-browser-title { font-size: 12px; font-weight: 600; }
.lotmark-tab-strip { padding: 0 12px 10px 12px; }
.lotmark-chip {
  padding: 7px; border-radius: 6px; background-color: @brand_surfaceMuted;
  border: 1px solid alpha(@brand_border, 0.65); color: @brand_secondaryText;
}
.lotmark-chip.lotmark-chip-selected {
  background-color: alpha(@brand_accent, 0.18); border-color: alpha(@brand_accent, 0.65); color: @brand_accentInk;
}
.lotmark-chip button { padding: 0; min-height: 0; min-width: 0; color: inherit; background: none; border: none; box-shadow: none; }
.lotmark-chip-close { font-weight: 600; }
.lotmark-browser-notice { padding: 8px; }
.lotmark-address-bar { padding: 10px 12px; }
entry.lotmark-address-field {
  background: @brand_surface; border-radius: 8px; padding: 3px 5px; min-height: 24px;
  box-shadow: inset 0 0 0 1px @brand_border; outline: none; caret-color: @brand_accentInk; color: @brand_text;
}
entry.lotmark-address-field.lotmark-address-editing { box-shadow: inset 0 0 0 2px @brand_accentInk; }
.lotmark-practice-toolbar { padding: 12px; }
.lotmark-failure-state { padding: 28px; }
.lotmark-browser-empty { padding: 12px; }
)css");
}

}  // namespace lotmark
