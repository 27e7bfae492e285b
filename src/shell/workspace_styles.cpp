/*
 * Passes the workspace's compiled-in sheet to Brand and keeps no state.
 */
#include "shell/workspace_styles.hpp"

#include "resource_styles.hpp"
#include "ui/brand.hpp"

namespace lotmark {

void WorkspaceStyles::install() { Brand::addStyles(ResourceStyles::workspace); }

}  // namespace lotmark
