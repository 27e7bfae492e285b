#pragma once

namespace lotmark {

// The shell's rules, added once to the brand stylesheet.
struct ShellStyles {
    ShellStyles() = delete;
    static void install();
};

}  // namespace lotmark
