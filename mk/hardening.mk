# Hardening: sanitizers and fuzzing (docs/reliability.md).
#   make test-sanitize        the native core, the command-line front door and
#                             their tests built with AddressSanitizer and
#                             UndefinedBehaviorSanitizer in $(SAN_BUILD_DIR);
#                             runs the native, command-line and fault tests
#   make fuzz                 each libFuzzer target for FUZZ_SECONDS seconds
#                             (clang, in $(FUZZ_BUILD_DIR)); new inputs go to
#                             $(FUZZ_BUILD_DIR)/corpus, faults to $(FUZZ_BUILD_DIR)/faults
#   make fuzz FUZZ_TARGETS=json_reader FUZZ_SECONDS=600
SAN_BUILD_DIR ?= build-san
FUZZ_BUILD_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?= json_reader dispatch_args file_naming asset_lookup snapshot_writer
# libFuzzer needs clang; clang 16 is the first that compiles libstdc++ 12's
# std::expected, once told that it has C++20 concepts in full (it has; it
# only reports the older value of the feature macro).
FUZZ_CC ?= clang-16
FUZZ_CXX ?= clang++-16
FUZZ_STD_FLAGS = -U__cpp_concepts -D__cpp_concepts=202002L

SANITIZE_FLAGS = -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
SANITIZE_ENV = ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

.PHONY: test-sanitize fuzz fuzz-build

test-sanitize: deps
	cmake -S . -B $(SAN_BUILD_DIR) -DKESTROVA_BUILD_SHELL=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  "-DCMAKE_CXX_FLAGS=$(SANITIZE_FLAGS)" "-DCMAKE_C_FLAGS=$(SANITIZE_FLAGS)" \
	  "-DCMAKE_EXE_LINKER_FLAGS=$(SANITIZE_FLAGS)"
	cmake --build $(SAN_BUILD_DIR) -j$(JOBS)
	$(SANITIZE_ENV) ctest --test-dir $(SAN_BUILD_DIR) --output-on-failure -LE slow

fuzz-build: deps
	CC=$(FUZZ_CC) CXX=$(FUZZ_CXX) cmake -S . -B $(FUZZ_BUILD_DIR) -DKESTROVA_BUILD_SHELL=OFF \
	  -DKESTROVA_BUILD_TESTS=OFF -DKESTROVA_BUILD_FUZZERS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  "-DCMAKE_CXX_FLAGS=$(FUZZ_STD_FLAGS) -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all" \
	  "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined"
	cmake --build $(FUZZ_BUILD_DIR) -j$(JOBS) --target $(addsuffix _fuzzer,$(FUZZ_TARGETS))

# Each target starts from its committed corpus (native/fuzz/corpus/<target>,
# read only) and what earlier runs found; a fault stops the run with the input
# saved under $(FUZZ_BUILD_DIR)/faults/<target>/.
fuzz: fuzz-build
	@set -e; for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ_BUILD_DIR)/corpus/$$t $(FUZZ_BUILD_DIR)/faults/$$t; \
	  echo "fuzz: $$t for $(FUZZ_SECONDS) s"; \
	  if ! $(FUZZ_BUILD_DIR)/native/fuzz/$${t}_fuzzer -max_total_time=$(FUZZ_SECONDS) -timeout=10 \
	      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD_DIR)/faults/$$t/ \
	      $(FUZZ_BUILD_DIR)/corpus/$$t native/fuzz/corpus/$$t > $(FUZZ_BUILD_DIR)/$$t.log 2>&1; then \
	    tail -n 60 $(FUZZ_BUILD_DIR)/$$t.log; echo "fuzz: $$t found a fault; see $(FUZZ_BUILD_DIR)/faults/$$t/"; exit 1; \
	  fi; \
	  grep -E '^(Done|stat::number_of_executed_units|stat::new_units_added)' $(FUZZ_BUILD_DIR)/$$t.log; \
	done
