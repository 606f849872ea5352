// Validates OpenAPI documents (JSON or YAML files) against the OpenAPI 3.0
// schema and checks that every reference resolves. Exit status 0 when all are
// valid, 1 otherwise, 2 on misuse.
import { Validator } from "@seriousme/openapi-schema-validator";

const files = process.argv.slice(2);
if (files.length === 0) {
  console.error("usage: node validate.mjs FILE...");
  process.exit(2);
}
let failed = false;
for (const file of files) {
  const validator = new Validator();
  const result = await validator.validate(file);
  if (!result.valid) {
    console.error(`${file}: not a valid OpenAPI document`);
    console.error(JSON.stringify(result.errors, null, 2));
    failed = true;
    continue;
  }
  if (!validator.version.startsWith("3.0")) {
    console.error(`${file}: OpenAPI version ${validator.version}, expected 3.0`);
    failed = true;
    continue;
  }
  try {
    validator.resolveRefs();
  } catch (e) {
    console.error(`${file}: unresolved reference: ${e.message}`);
    failed = true;
    continue;
  }
  console.log(`${file}: valid OpenAPI ${validator.version}`);
}
process.exit(failed ? 1 : 0);
