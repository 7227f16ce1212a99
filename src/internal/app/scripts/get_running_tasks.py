"""Lists the product's pending and running tasks as one JSON array.

Run inside a task-worker container as `python -u <path>`, where the
product's SDK (korvalen_sdk) is installed. The client takes its settings
from the environment: the server address from KORVALEN_ADDRESS (else the
SDK's own default), the API token from KORVALEN_API_TOKEN, and the page
size of the listing from KORVALEN_PAGINATION_SIZE (1 to 200, else 200).

Output: every task's full model as one JSON object of an array, indented by
two spaces. A failure is reported on standard error with the SDK's message
(which names the server's page-size limit when it rejects the page size)
and ends the script with status 1.
"""

import json
import os
import sys

DEFAULT_PAGE_SIZE = 200
WANTED_STATES = ["PENDING", "RUNNING"]


def page_size():
    text = os.environ.get("KORVALEN_PAGINATION_SIZE", "").strip()
    try:
        size = int(text)
    except ValueError:
        return DEFAULT_PAGE_SIZE
    return size if 1 <= size <= DEFAULT_PAGE_SIZE else DEFAULT_PAGE_SIZE


def task_model(task):
    if isinstance(task, dict):
        return task
    for method in ("model_dump", "dict", "to_dict"):
        dump = getattr(task, method, None)
        if callable(dump):
            return dump()
    return vars(task)


def main():
    try:
        from korvalen_sdk import Config, KorvalenClientSync

        size = page_size()
        token = os.environ.get("KORVALEN_API_TOKEN") or None
        client = KorvalenClientSync(
            address=os.environ.get("KORVALEN_ADDRESS") or None,
            config=Config(api_token=token, page_size=size),
        )
        tasks = client.list_tasks(states=WANTED_STATES, page_size=size)
        models = [task_model(task) for task in tasks]
    except Exception as err:
        sys.stderr.write("failed to list running tasks: %s\n" % err)
        return 1
    sys.stdout.write(json.dumps(models, indent=2, default=str) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
