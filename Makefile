# The two entry points. Both do all set-up first (packages, npm modules) on a fresh Debian 12.
.PHONY: setup build test run asan format

setup:
	sh scripts/setup.sh

build: setup
	cmake --preset default
	cmake --build --preset default

asan: setup
	cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan

# The sanitizer run first, so that the output ends with the summary of the main run.
test: asan build
	ctest --preset default

run: setup
	sh scripts/demo.sh

format:
	git ls-files '*.cpp' '*.hpp' | xargs clang-format -i
