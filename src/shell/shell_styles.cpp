/*
 * Passes the shell's compiled-in sheet to Brand and keeps no state.
 */
#include "shell/shell_styles.hpp"

#include "resource_styles.hpp"
#include "ui/brand.hpp"

namespace lotmark {

void ShellStyles::install() { Brand::addStyles(ResourceStyles::shell); }

}  // namespace lotmark
