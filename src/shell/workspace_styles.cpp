#include "shell/workspace_styles.hpp"

#include "ui/brand.hpp"
#include "resource_styles.hpp"

namespace lotmark {

void WorkspaceStyles::install() {
    Brand::addStyles(ResourceStyles::workspace);
}

}  // namespace lotmark
