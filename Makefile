# Top-level entry points. `make test` is what CI runs (through .ci/run, with SANITIZE=1).
SANITIZE ?= 0
WERROR ?= 0
# One job per core, but no more than the memory holds: the sanitizer build's largest unity
# batches take about 5 GB each, and a machine with many cores and little memory otherwise
# has its compiler killed part way through.
JOBS ?= $(shell c=$$(nproc); m=$$(awk '/MemAvailable/ {print int($$2 / 5242880)}' /proc/meminfo); \
          [ "$$m" -lt 1 ] && m=1; [ "$$m" -lt "$$c" ] && c=$$m; echo $$c)

ifeq ($(SANITIZE),1)
# The CI configuration is built once from scratch on a small machine: each target is one
# unity file, which compiles the heavy headers and the templates its sources share once per
# target instead of once per file (batches of 16 cost a third more CPU than one file per
# target; precompiled headers have nothing left to save: building them cost more than they
# gave), and line tables are all the debug information sanitizer reports need to name
# functions, files and lines.
BUILD_DIR ?= build/asan
CMAKE_FLAGS += -DCMAKE_BUILD_TYPE=Debug -DKELMORA_SANITIZE=ON \
               -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=0 \
               -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON \
               -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1
else
BUILD_DIR ?= build/dev
CMAKE_FLAGS += -DCMAKE_BUILD_TYPE=RelWithDebInfo
endif
ifeq ($(WERROR),1)
CMAKE_FLAGS += -DKELMORA_WERROR=ON
endif

.PHONY: deps configure build run test bench fuzz format

deps:
	bash scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/app/kelmora $(ARGS)

test: build
	cd $(BUILD_DIR) && { ctest --output-on-failure -j $(JOBS) || \
	  { rc=$$?; bash $(CURDIR)/scripts/test-failures.sh .; exit $$rc; }; }

bench: deps
	cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELMORA_TESTS=OFF -DKELMORA_BENCH=ON
	cmake --build build/bench -j $(JOBS)
	@for b in $$(find build/bench -type f -name '*_bench' -perm -u+x | sort); do echo "== $$b"; $$b || exit 1; done
	@echo "== bench/e2e/run.py (Kelmora against the recorded figures of xterm, kitty and alacritty)"
	/usr/bin/python3 bench/e2e/run.py --kelmora build/bench/app/kelmora

# The fuzz targets are built with clang 16: clang 14 cannot compile std::expected from
# libstdc++ 12. Clang 16 has the conditionally trivial special members std::expected needs
# but still reports the older concepts level, so libstdc++ 12 would hide the header from it;
# the level is raised to what the compiler does support. FUZZ_TIME is how long each target
# runs, in seconds.
FUZZ_TIME ?= 30
FUZZ_CC ?= clang-16
FUZZ_CXX ?= clang++-16
fuzz:
	bash scripts/install-deps.sh --fuzz
	CC=$(FUZZ_CC) CXX=$(FUZZ_CXX) cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKELMORA_TESTS=OFF -DKELMORA_FUZZ=ON \
	  "-DCMAKE_CXX_FLAGS=-U__cpp_concepts -D__cpp_concepts=202002L"
	@for t in $$(ninja -C build/fuzz -t targets all | sed -n 's/^\([A-Za-z0-9_]*_fuzz\): phony/\1/p' | grep -v '^cmake_' | sort -u); do \
	  cmake --build build/fuzz --target $$t -j $(JOBS) >build/fuzz/$$t.log 2>&1 || \
	    { echo "== $$t: build failed (see build/fuzz/$$t.log)"; exit 1; }; \
	  f=$$(find build/fuzz -type f -name $$t -perm -u+x | head -1); echo "== $$t"; \
	  $$f -max_total_time=$(FUZZ_TIME) || exit 1; \
	done

format:
	git ls-files '*.cpp' '*.hpp' '*.h' | xargs -r clang-format -i
