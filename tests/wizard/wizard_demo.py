#!/usr/bin/env python3
"""Walks the running wizard through a whole activation on the phone simulator, as a user would:
the three guide pages, the confirmation page, then the run. Used by `./run --demo` when there is no
display to click in; prints the log and saves a screenshot of the finished run.

Usage: wizard_demo.py --driver ui_driver.exe --shot demo.png
"""
import argparse
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wizard_ui import Driver, screenshot  # noqa: E402

MAIN, TEXT, NOTE = 1001, 1002, 1005
SUCCESS_NOTE = '注意：重启手机后需要再次激活！！！'


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--driver', required=True)
    parser.add_argument('--shot', required=True)
    args = parser.parse_args()
    driver = Driver(args.driver)
    try:
        driver('cursor', 0, 0)
        driver('find', 30000)
        for page in ('page 1', 'page 2', 'confirmation page', 'activation'):
            time.sleep(1.5)
            print(f'demo: pressing the main button ({page})', flush=True)
            driver('click', MAIN)
        controls = driver.wait_for(lambda c: c[NOTE]['visible'] or c[MAIN]['text'] == '重新激活', 120,
                                   'the end of the run', interval=0.2)
        print('demo: the log of the run:\n' + controls[TEXT]['text'].rstrip(), flush=True)
        time.sleep(0.5)
        x, y, w, h = driver('window')['rect']
        screenshot().crop(x, y, w, h).save_png(args.shot)
        succeeded = controls[NOTE]['text'] == SUCCESS_NOTE
        print(f'demo: activation {"succeeded" if succeeded else "failed"}; screenshot: {args.shot}', flush=True)
        return 0 if succeeded else 1
    finally:
        driver.close()


if __name__ == '__main__':
    sys.exit(main())
