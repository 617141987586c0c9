# The desktop window (see docs/desktop-shell.md).
#   make run           opens the window (headless: Xvfb + build/screenshot.png)
#   make package       Debian package of the program in $(BUILD_DIR)/
#   make bench-shell   start-up time and memory against a bare WebKitGTK window (part of make bench)
.PHONY: package bench-shell

package: build
	cmake --build $(BUILD_DIR) --target package

bench-shell: build
	tests/shell/bench.sh $(BUILD_DIR)/native/kestrova-workspace $(BUILD_DIR)/native/kestrova-startup-floor

bench: bench-shell
