# The page (ui/) and the development portal (tools/dev-portal/).
#   make portal        the development portal on http://127.0.0.1:$(PORTAL_PORT)
#   make test-ui       page unit tests (Vitest) and the portal's own tests
#   make screenshots   pictures of the page; see docs/page-and-portal.md
#   make bench-ui      gzip sizes of the built page against their budgets, page start-up
PORTAL_PORT ?= 8787
SCREENSHOT_DIR ?= $(BUILD_DIR)/screenshots

.PHONY: portal test-ui page bench-ui screenshots screenshots-chromium screenshots-native

portal:
	PORTAL_PORT=$(PORTAL_PORT) node tools/dev-portal/server.mjs

test-ui: deps
	cd ui && npm test

test: test-ui

page: deps
	cd ui && npm run --silent build

# Gzip sizes of the built page against their budgets, then the page's
# start-up inside the real program (the test-only automation build, driven
# through WebKitWebDriver on a private display).
bench-ui: build
	node ui/scripts/bundle-size.mjs
	@if [ -x $(BUILD_DIR)/native/kestrova-workspace-automation ]; then \
	  tests/with-keyring.sh tests/shell/with-xvfb.sh \
	    node ui/scripts/first-screen-bench.mjs $(BUILD_DIR)/native/kestrova-workspace-automation 5 2>/dev/null \
	    || echo "bench-ui: the page start-up could not be measured"; \
	else \
	  echo "bench-ui: no $(BUILD_DIR)/native/kestrova-workspace-automation (tests off?); page start-up not measured"; \
	fi

bench: bench-ui

screenshots: screenshots-chromium screenshots-native

# The page in headless Chromium with fake commands, against the development
# portal: sign-in and the seven views at 1280 x 820, two views at 1000, and
# the 720-pixel layout (700 wide), which the real window cannot be made.
screenshots-chromium: page
	node ui/scripts/screenshots.mjs $(SCREENSHOT_DIR)/chromium

# The real program under Xvfb against the development portal: sign-in and
# the seven views at 1280 x 820, two views at 1000 wide.
screenshots-native: build
	@if [ -x $(BUILD_DIR)/native/kestrova-workspace ]; then \
	  ui/scripts/screenshots-native.sh $(BUILD_DIR)/native/kestrova-workspace $(SCREENSHOT_DIR)/native; \
	else \
	  echo "screenshots-native: no $(BUILD_DIR)/native/kestrova-workspace (built with KESTROVA_BUILD_SHELL=OFF?); skipped"; \
	fi
