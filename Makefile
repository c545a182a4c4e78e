# The two commands of the README, and the rest of the build.
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)

.PHONY: all deps test-deps build build-tests asan play test test-fast bench fuzz format screenshots clean \
	install uninstall

PREFIX ?= /usr/local

all: build

# What building and running karvel need; test-deps adds the tests' and the developer's tools.
deps:
	@scripts/install-deps

test-deps:
	@scripts/install-deps --test

# The build tree builds the tests too once their libraries are there (CMake finds them); make play
# and make build need only karvel's own.
$(BUILD)/Makefile: CMakeLists.txt
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/Makefile
	cmake --build $(BUILD) -j $(JOBS) --target karvel

build-tests: test-deps $(BUILD)/Makefile
	cmake -S . -B $(BUILD) -DKARVEL_TESTS=ON -DKARVEL_BENCHMARKS=ON
	cmake --build $(BUILD) -j $(JOBS)

asan: test-deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKARVEL_SANITIZE=ON -DKARVEL_TESTS=ON \
		-DKARVEL_BENCHMARKS=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)

play: build
	$(BUILD)/karvel play

test: build-tests asan
	cd $(BUILD) && ctest --output-on-failure --no-tests=error -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure \
		--no-tests=error -j $(JOBS)

test-fast: build-tests
	cd $(BUILD) && ctest --output-on-failure --no-tests=error -j $(JOBS)

bench: test-deps
	cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release
	cmake --build build-release -j $(JOBS)
	@for b in build-release/bench_*; do echo "== $$b"; $$b || exit 1; done

# PREFIX (default /usr/local) and DESTDIR as usual: DESTDIR=/tmp/stage lays the files out there.
# Only what building and running karvel need is installed first; the build tree may be removed
# afterwards, the installed binary finds its web page under PREFIX/share/karvel/web.
install: deps
	cmake -S . -B build-install -DCMAKE_BUILD_TYPE=Release -DKARVEL_TESTS=OFF -DKARVEL_BENCHMARKS=OFF \
		-DCMAKE_INSTALL_PREFIX=$(PREFIX)
	cmake --build build-install -j $(JOBS) --target karvel
	DESTDIR=$(DESTDIR) cmake --install build-install

# Everything make install laid out, under the same PREFIX and DESTDIR, with no build tree needed;
# the data folder (/var/lib/karvel for the service) and the karvel user are left for the operator.
INSTALLED_FILES = $(PREFIX)/bin/karvel $(PREFIX)/lib/systemd/system/karvel.service \
	$(PREFIX)/lib/sysusers.d/karvel.conf /etc/logrotate.d/karvel
uninstall:
	rm -f $(addprefix $(DESTDIR),$(INSTALLED_FILES))
	rm -rf $(DESTDIR)$(PREFIX)/share/karvel

# Each libFuzzer target of fuzz/ for FUZZ_SECONDS (CI runs this after the tests: .ci/run), starting
# from a copy of its corpus (the files of
# fuzz/corpus/<name>/, not its crashes/ subfolder of faults not yet fixed) in
# $(FUZZ_SCRATCH)/<name>/corpus/, where what it finds new goes too, never into the repository. Its
# log and any crash input (crash-...) land in $(FUZZ_SCRATCH)/<name>/; a crash input belongs in the
# target's corpus folder once its fault is fixed, in its crashes/ subfolder until then.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 30
FUZZ_SCRATCH ?= $(FUZZ_BUILD)/scratch
FUZZ_JOBS ?= 6

fuzz: test-deps
	CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKARVEL_FUZZ=ON \
		-DKARVEL_TESTS=OFF -DKARVEL_BENCHMARKS=OFF
	cmake --build $(FUZZ_BUILD) -j $(FUZZ_JOBS) --target fuzz_targets
	@failed=""; for source in fuzz/*_fuzz.cpp; do \
		name=$$(basename $$source _fuzz.cpp); corpus=fuzz/corpus/$$name; out=$(FUZZ_SCRATCH)/$$name; \
		if [ ! -d $$corpus ]; then echo "== $${name}_fuzz has no corpus folder $$corpus"; failed="$$failed $$name"; continue; fi; \
		echo "== $${name}_fuzz for $(FUZZ_SECONDS) s"; \
		rm -rf $$out; mkdir -p $$out/corpus; \
		find $$corpus -maxdepth 1 -type f -exec cp {} $$out/corpus/ \; ; \
		$(FUZZ_BUILD)/$${name}_fuzz -max_total_time=$(FUZZ_SECONDS) -max_len=4096 -timeout=10 \
			-artifact_prefix=$$out/ $$out/corpus >$$out/fuzz.log 2>&1 || failed="$$failed $$name"; \
		grep -E '^Done' $$out/fuzz.log || true; \
	done; \
	for name in $$failed; do \
		echo "== $${name}_fuzz found a fault:"; \
		grep -E -A2 'ERROR|runtime error|fuzz check failed' $(FUZZ_SCRATCH)/$$name/fuzz.log | head -n 6; \
		ls $(FUZZ_SCRATCH)/$$name/crash-* $(FUZZ_SCRATCH)/$$name/timeout-* $(FUZZ_SCRATCH)/$$name/oom-* 2>/dev/null; \
	done; \
	[ -z "$$failed" ]

# The README's pictures: three screens of a scripted visit, rendered in the PC font.
screenshots: test-deps $(BUILD)/Makefile
	BUILD=$(BUILD) JOBS=$(JOBS) scripts/screenshots

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-release build-install $(FUZZ_BUILD)
