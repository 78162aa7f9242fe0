# Native build: every target runs under AddressSanitizer and UndefinedBehaviorSanitizer, and any
# finding stops the program. TARVO_SANITIZE=OFF gives a plain build, for benchmark figures.
option(TARVO_SANITIZE "Native build: run everything under ASan and UBSan" ON)
if(TARVO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined)
endif()
