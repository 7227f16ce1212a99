# Runs one GraphQL query against the Korvalen server with the product's SDK.
# Arguments: the server's base address and the query text. The API token
# comes from the environment (KORVALEN_API_TOKEN, else
# KORVALEN_INITIAL_ADMIN_TOKEN), never from the arguments, and is never
# printed. Success prints {"data": ...}; any failure, a missing SDK
# included, prints {"errors": [{"message": ...}]}, reports the failure on
# standard error and exits with status 1. JSON is indented by two spaces.
# Given to `python -c` as one argument, the two arguments following it.
import json
import os
import sys

try:
    from korvalen_sdk import Config, KorvalenClientSync

    base_address, query = sys.argv[1], sys.argv[2]
    token = os.environ.get("KORVALEN_API_TOKEN") or os.environ.get("KORVALEN_INITIAL_ADMIN_TOKEN")
    config = Config(api_token=token) if token else Config()
    client = KorvalenClientSync(address=base_address, config=config)
    data = client.execute_graphql(query=query, timeout=30)
except Exception as err:
    message = str(err) or type(err).__name__
    sys.stdout.write(json.dumps({"errors": [{"message": message}]}, indent=2) + "\n")
    sys.stderr.write("KorvalenStatus query failed: %s\n" % message)
    sys.exit(1)
sys.stdout.write(json.dumps({"data": data}, indent=2, default=str) + "\n")
