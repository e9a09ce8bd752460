# The README's two commands are `make run` and `make test`; both set up a fresh Debian machine first.
SHELL := /bin/bash
ROOT := $(abspath .)
PAGE := $(ROOT)/build/page/zelk-bot.html
JOBS ?= $(shell nproc)
CMAKE_TYPE ?= Release

.PHONY: all setup page host win test run bench fuzz clean

all: page host win

setup:
	@tools/setup

page: setup
	@node tools/build-page.mjs

host: page
	@cmake -S host -B build/host -DCMAKE_BUILD_TYPE=$(CMAKE_TYPE) -DPAGE_HTML=$(PAGE) >/dev/null
	@cmake --build build/host -j $(JOBS)

win: page
	@cmake -S host -B build/win -DCMAKE_BUILD_TYPE=$(CMAKE_TYPE) -DPAGE_HTML=$(PAGE) \
	  -DCMAKE_TOOLCHAIN_FILE=$(ROOT)/host/cmake/mingw-w64.cmake >/dev/null
	@cmake --build build/win -j $(JOBS)

# The tests build their own page and host with a made-up wallet project id, in a folder that
# `make run` never serves.
TEST_DIR := $(ROOT)/build/test
TEST_WALLET_ID := 0123456789abcdef0123456789abcdef

test: all
	@WALLET_PROJECT_ID=$(TEST_WALLET_ID) ZELK_PAGE_OUT=$(TEST_DIR)/page/zelk-bot.html node tools/build-page.mjs
	@cmake -S host -B $(TEST_DIR)/host -DCMAKE_BUILD_TYPE=$(CMAKE_TYPE) -DPAGE_HTML=$(TEST_DIR)/page/zelk-bot.html >/dev/null
	@cmake --build $(TEST_DIR)/host -j $(JOBS) --target radazav
	@RADAZAV_BIN=$(TEST_DIR)/host/radazav ZELK_PAGE=$(TEST_DIR)/page/zelk-bot.html node tools/run-tests.mjs

run: all
	@build/host/radazav

bench: all
	@for b in bench/*.bench.mjs; do [ -e "$$b" ] && node "$$b"; done; \
	 for b in bench/*.sh; do [ -e "$$b" ] && bash "$$b"; done; true

# Executions per fuzzer in all, shared out among FUZZ_JOBS processes at once.
FUZZ_RUNS ?= 10000000
FUZZ_JOBS ?= 4

fuzz: setup
	@cmake -S host -B build/fuzz -DCMAKE_BUILD_TYPE=Release -DPAGE_HTML=$(PAGE) -DZELK_FUZZ=ON \
	  -DZELK_FUZZ_RUNS=$(FUZZ_RUNS) -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	@FUZZ_JOBS=$(FUZZ_JOBS) cmake --build build/fuzz -j $(JOBS) --target fuzz

clean:
	rm -rf build
