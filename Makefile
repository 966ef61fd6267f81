# The two entry points. Both do all set-up first (packages, npm modules) on a fresh Debian 12.
.PHONY: setup build test run asan tsan fuzz format format-check

setup:
	sh scripts/setup.sh

build: setup
	cmake --preset default
	cmake --build --preset default

asan: setup
	cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan

# The unit and integration tests again under ThreadSanitizer.
tsan: setup
	cmake --preset tsan
	cmake --build --preset tsan
	ctest --preset tsan

# Every decoder of outside input under libFuzzer for a bounded time (clang build).
fuzz: setup
	cmake --preset fuzz
	cmake --build --preset fuzz
	ctest --preset fuzz

# Formatting first, so that a drift fails in seconds rather than after the builds; the sanitizer
# runs next, so that the output ends with the summary of the main run.
test: format-check asan tsan fuzz build
	ctest --preset default

run: setup
	sh scripts/demo.sh

format:
	git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

format-check: setup
	git ls-files '*.cpp' '*.hpp' | xargs clang-format --dry-run -Werror
