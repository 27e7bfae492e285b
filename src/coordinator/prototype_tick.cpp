#include "coordinator/prototype.hpp"

namespace lotmark {

// Placeholder until the scheduler lands.
void Prototype::tick() {}

}  // namespace lotmark
