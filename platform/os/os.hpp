#pragma once
// Process, file, environment and path operations of the host system. Each returns the
// system's own error text on failure.
