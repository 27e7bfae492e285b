#pragma once

namespace lotmark {

// The workspace column's and the browser area's rules, added once to the brand stylesheet.
struct WorkspaceStyles {
    WorkspaceStyles() = delete;
    static void install();
};

}  // namespace lotmark
